#pragma once
#include "app/a/a.h"
