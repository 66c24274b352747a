#pragma once

#include <string>

#include "util_text.h"
