/*
 * Pending answers are dropped before the page reacts to the new record.
 */
#include "token_page.h"

void TokenPage::on_setOperation(UkeyFunctionOperation* record) {
  record_ = record;
  forgetRequests();
  recordChanged();
}
