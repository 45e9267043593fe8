// The HTML-to-text converter of the e-book formats.
#pragma once
