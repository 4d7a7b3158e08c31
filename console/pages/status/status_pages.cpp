#include "console/pages/status/status_pages.h"
