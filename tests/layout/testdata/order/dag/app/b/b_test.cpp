// A test may include any folder.
#include "app/a/a.h"
