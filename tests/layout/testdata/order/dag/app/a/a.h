#pragma once
#include "app/b/b.h"
