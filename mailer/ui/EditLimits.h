#pragma once
// Edits limited to their column's size in UTF-8 bytes: what the user types beyond it is cut
// at a character boundary, so the box always shows what the row will hold.

class QLineEdit;
class QComboBox;

namespace vorn {

void LimitEditBytes(QLineEdit* edit, int maxBytes);

} // namespace vorn
