#pragma once
// Which applications the category detection treats as browsers. It sees
// names as callers pass them, not only as the foreground context normalises
// them, so it knows a browser also by its plain name and its bundle
// identifier. Names are expected folded to lower case.

#include <string>

namespace zunt::category_detail {

// Exact membership: the executable names ("chrome.exe", "opera.exe", ...),
// and the plain names and bundle identifiers of Chrome, Edge, Brave,
// Firefox, Arc and Safari. Opera, Vivaldi and Chromium count only under
// their executable names.
bool is_browser_name(const std::string& name);

}  // namespace zunt::category_detail
