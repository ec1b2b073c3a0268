#include "app/password_protection.h"
