#include "app/qt_prompts.h"
