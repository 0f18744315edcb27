// The Python type TobrixIterator.
#pragma once

#include "tobrix/tobrix_object.h"

namespace tobrix {

extern PyTypeObject TobrixIteratorType;

}  // namespace tobrix
