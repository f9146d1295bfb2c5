// The verdict: what a clip's result and a run's counts come to.
#pragma once

#include "verify/run_model.h"

// Matched only when every unit was compared and matched; a mismatching unit outweighs every shortfall.
ClipVerdict verdictOf(const ClipResult& result);
// Whether the clip was read and holds fewer whole units than the table lists: said besides any shortfall.
bool shorterThanListed(const ClipResult& result);

// Adds one clip's result.
void countResult(RunTotals* totals, const ClipResult& result);

// Whether the disc is intact: no clip mismatched, unverified or missing, and nothing damaged.
bool runMatched(const RunTotals& totals);
// The exit status of a completed run: clips mismatched, unverified or missing (at least 1 when something was
// damaged), at most INT32_MAX.
int runStatus(const RunTotals& totals);
