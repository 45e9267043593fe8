// Copying files to the clipboard.
#pragma once
