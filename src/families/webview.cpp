#include "families/families.hpp"

namespace zv::families {

bridge::Family webview_family(const FamilyContext&) { return {}; }

}  // namespace zv::families
