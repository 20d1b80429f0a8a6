#include "tests/ymodem/ymodem_fixture.h"
