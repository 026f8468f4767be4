// The private test desktop; its implementation lands with the end-to-end harness.
