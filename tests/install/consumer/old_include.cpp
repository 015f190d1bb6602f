// A consumer written against the headers' place before 2.0, which still
// builds: the platform's headers are found under platform/ as they were.
#include "platform/Classes.h"
#include "platform/SysUtils.h"

int OldIncludeYear() {
    return metastock::IsLeapYear(2024) ? 2024 : 0;
}
