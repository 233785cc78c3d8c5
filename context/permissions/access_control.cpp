#include "context/permissions/access_control.hpp"

namespace velmor::permissions {

AccessControl build_access_control(std::source_location) { return {}; }

}  // namespace velmor::permissions
