#pragma once

// A valid schedule whose only window is long past: missions may never run under it.

#include "policy/availability.h"

inline availability::Availability closed_schedule() {
  availability::Availability schedule;
  schedule.mode = "once";
  schedule.from = 1;
  schedule.until = 2;
  return schedule;
}
