// Skipping blanks in a data file, byte by byte or unit by unit.
#include "core/VnCore.h"
#include "file/VnFile.h"

#include <stdio.h>
#include <windows.h>

namespace Vornel {

template <class Unit> static int SkipSpacesT(FileHandle file, int32_t *endFlag)
{
    if (endFlag != nullptr)
        *endFlag = 0;
    for (;;) {
        Unit unit = 0;
        const int got = ReadDataFile(&unit, sizeof unit, 1, file);
        // An asynchronous file may still be filling the unit.
        int idle;
        while ((idle = IsDataFileIdle(file)) == 0)
            Sleep(0);
        if (got <= 0) {
            if (endFlag != nullptr)
                *endFlag = 1;
            return idle;
        }
        if (unit != ' ' && unit != '\n' && unit != '\r')
            return SeekDataFile(file, -(int)sizeof unit, SEEK_CUR);
    }
}

int SkipSpacesNarrow(uintptr_t file, int32_t *endFlag) { return SkipSpacesT<uint8_t>(file, endFlag); }
int SkipSpacesWide(uintptr_t file, int32_t *endFlag) { return SkipSpacesT<uint16_t>(file, endFlag); }

} // namespace Vornel
