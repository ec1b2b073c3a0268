#include "download/download_start.h"
