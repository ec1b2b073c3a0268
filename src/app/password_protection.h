// The window's name for what now lives in the store library, which the command-line tool shares.
#pragma once

#include "store/password_protection.h"
