// Desktop integration: autostart, file-manager entries, desktop shortcut, elevation.
#pragma once
