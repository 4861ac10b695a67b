// An area with no sources of its own yet.
