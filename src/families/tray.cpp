#include "families/families.hpp"

namespace zv::families {

bridge::Family tray_family(const FamilyContext&) { return {}; }

}  // namespace zv::families
