// File-system operations: folder listing, file identity, resolved paths, partitions.
#pragma once
