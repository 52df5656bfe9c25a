// The sentence the update window shows for each update problem (English only).
#pragma once

#include <string>

#include "update/problem.h"

namespace ambervane::update {

std::string said(const tessary_update::problem::Problem& problem);

}  // namespace ambervane::update
