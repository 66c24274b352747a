#include "db_error.h"
