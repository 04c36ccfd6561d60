// Compiles a family of precompiled headers; nothing of its own.
