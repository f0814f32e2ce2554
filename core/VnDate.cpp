// Dates as the engine records them.
#include "core/VnCoreInternal.h"

namespace Vornel {

void SystemTimeToDateTimeRecord(const SYSTEMTIME &st, DateTimeRecord *out)
{
    out->year = st.wYear;
    out->month = st.wMonth;
    out->day = st.wDay;
    out->hour = st.wHour;
    out->minute = st.wMinute;
    out->second = st.wSecond;
}

} // namespace Vornel
