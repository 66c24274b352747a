#include "os_file.h"

#include "table_model.h"
