// The whole library: the format code and the import and export components.
#pragma once

#include "metastock/DatabaseReplacement.h"
#include "metastock/Export.h"
#include "metastock/Format.h"
#include "metastock/Import.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
