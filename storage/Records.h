// Helpers of the interface's records shared with the interface itself.
#pragma once

// True when the element that starts der claims more bytes than length holds;
// bytes that do not even form an element header are not "too long" (their
// queries then simply find nothing).
bool RecordElementTooLong(const unsigned char *der, unsigned int length);
