#include "families/families.hpp"

namespace zv::families {

bridge::Family menu_family(const FamilyContext&) { return {}; }

}  // namespace zv::families
