#include "app/a/a.h"
#include "app/c/c.h"
