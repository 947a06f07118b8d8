#pragma once

// The interface lives with the window kit, so that windows below the shell can ask through it too.
#include "ui/alert_presenter.h"
