#include "families/families.hpp"

namespace zv::families {

bridge::Family path_family(const FamilyContext&) { return {}; }

}  // namespace zv::families
