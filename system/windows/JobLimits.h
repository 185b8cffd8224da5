#pragma once

#include <windows.h>

#include "system/Platform.h"

namespace sendaro {

// Adds the limits of the job object the process runs in to `room`: what the process may commit
// counts as a limit on its address space, and what the job as a whole may still commit as what
// its group still allows. The job's use now is not told, only its peak: what is left of the
// limit past the peak is what the job surely still allows.
inline void AddJobLimits(const JOBOBJECT_EXTENDED_LIMIT_INFORMATION& job, MemoryRoom& room) {
  const DWORD flags = job.BasicLimitInformation.LimitFlags;
  if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0 && job.ProcessMemoryLimit != 0) {
    room.addressSpaceLimit = job.ProcessMemoryLimit;
  }
  if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
    // At or past the peak nothing is surely left.
    room.groupRoomBytes =
        job.JobMemoryLimit > job.PeakJobMemoryUsed ? job.JobMemoryLimit - job.PeakJobMemoryUsed : 0;
  }
}

}  // namespace sendaro
