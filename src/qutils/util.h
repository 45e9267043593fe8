// File collection and path rules: the walk that turns a folder into candidate files, the path
// comparisons, and the size texts.
#pragma once
