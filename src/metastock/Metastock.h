// The whole library: the platform classes, the format code, the import and
// export components and the safe replacement of a database folder.
#pragma once

#include "metastock/Append.h"
#include "metastock/Copy.h"
#include "metastock/DatabaseReplacement.h"
#include "metastock/Export.h"
#include "metastock/Format.h"
#include "metastock/Import.h"
#include "metastock/NewDatabase.h"
#include "metastock/Resample.h"
#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"
