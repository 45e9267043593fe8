// The main window controller.
#pragma once
