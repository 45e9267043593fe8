// The tray icon with its menu and balloons.
#pragma once
