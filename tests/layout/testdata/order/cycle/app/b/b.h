#pragma once
#include "app/c/c.h"
