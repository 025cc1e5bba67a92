#pragma once
// The backup and what goes with it: the gbak plan, the check by restore, the backup catalog and
// the folders they use.
#include "maintenance/backup_catalog.h"
#include "maintenance/backup_plan.h"
#include "maintenance/folders.h"
#include "maintenance/verify.h"
