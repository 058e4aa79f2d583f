#include "families/families.hpp"

namespace zv::families {

bridge::Family image_family(const FamilyContext&) { return {}; }

}  // namespace zv::families
