// The unit the shared precompiled headers are made with; it has no code of its own.
