#include <QApplication>

#include "names.h"
#include "program_version.h"
#include "settings.h"
#include "table_model.h"
