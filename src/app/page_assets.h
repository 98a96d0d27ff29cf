#pragma once

#include "host/asset_table.h"

namespace sonaquill {

// The page's files as built into this program (library sonaquill_page_assets, generated from
// the page's build output; empty in a build made without the page).
const AssetTable& page_assets();

}  // namespace sonaquill
