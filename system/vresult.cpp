#include "system/vresult.h"

namespace Vesk {

const VResult VResult::OK;
const VResult VResult::ERR(1, "error");
const VResult VResult::FAIL(1, "fail");

}  // namespace Vesk
