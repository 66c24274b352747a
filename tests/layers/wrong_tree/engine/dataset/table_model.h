#pragma once

#include "os_file.h"
#include "util_text.h"
