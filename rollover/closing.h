#pragma once
// The closing report's side of a close: its figures, the recorder that fills it during a run,
// the quantity check of "7.結轉完成作數量較正", and the texts people read.
#include "rollover/closing_recorder.h"
#include "rollover/figures.h"
#include "rollover/quantity_check.h"
#include "rollover/summary_text.h"
