#include "session/qt_client_socket.h"
