#include "download/file_layer.h"
