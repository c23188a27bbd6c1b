// The Linux backend of the pass-through: translation between the request
// buffer of platform/scsi.h and the SG_IO ioctl's sg_io_hdr. Kept apart from
// the SG_IO call itself so that it can be checked without a drive.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <span>

#include "platform/scsi.h"

namespace viz::scsi {

// Fills `hdr` for the request in `buffer` (already checked with
// check_request). CDB, sense and data pointers point into `buffer` itself, so
// the kernel writes sense and data in place; the timeout in seconds becomes
// milliseconds; direction none when there are no data bytes.
void to_sg_io(std::span<std::uint8_t> buffer, const PassThroughHeader& header, sg_io_hdr& hdr);

// Writes the outcome of a completed SG_IO back into the request: ScsiStatus,
// the sense area beyond what the kernel wrote cleared, DataTransferLength =
// requested - residual. Returns 0 when the command reached the drive (any SCSI
// status), else the Windows error of the failed send (host adapter or driver
// failure: 121 time-out, 1167 device gone, 1117 otherwise).
DWORD from_sg_io(const sg_io_hdr& hdr, std::span<std::uint8_t> buffer,
                 const PassThroughHeader& header);

}  // namespace viz::scsi
