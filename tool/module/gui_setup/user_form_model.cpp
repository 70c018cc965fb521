// Account form decisions without widgets.
#include "tool/module/gui_setup/user_form_model.h"

#include "client/foundation/config/utils.h"
#include "tool/module/gui_setup/setup_checks.h"

// Exact comparison: only these two spellings count, "TOVEK" does not.
bool is_privileged_account(const std::string& id) { return id == "tovek" || id == "Tovek"; }

// Only the low byte counts and it reads signed: a level of 0x0101 gives 1, 0x00FF gives -1.
int stored_user_level(const RC_USER_INFO& u) { return static_cast<int8_t>(u.level & 0xFF); }

// Any level other than 1, such as 0, 3 or -1, shows as normal.
int user_form_level(const RC_USER_INFO& u) {
  return stored_user_level(u) == kLevelAdmin ? kLevelAdmin : kLevelNormal;
}

int user_form_too_long(const UserFormData& f) {
  return any_too_long(
      {{f.id, 130}, {f.fullname, 200}, {f.password, 16}, {f.confirm, 16}, {f.email, 200}});
}

namespace {

// Scans every record without stopping, so with repeated ids the last match's index is returned; -1
// when old_id is not found.
int edited_index(const UserFormData& f, const SetupSnapshot& s) {
  int at = -1;
  for (size_t i = 0; i < s.user.size(); ++i)
    if (f.old_id == s.user[i].user) at = static_cast<int>(i);
  return at;
}

// The record at except is skipped, so an edit may keep its own id; -1 skips none.
bool id_taken(const UserFormData& f, const SetupSnapshot& s, int except) {
  for (size_t i = 0; i < s.user.size(); ++i)
    if (static_cast<int>(i) != except && f.id == s.user[i].user) return true;
  return false;
}

// The form's account as a record: the line writer then formats it like any stored one. The
// bits of rights mask 1 beyond the form's ten rights are `mask1`'s: the form shows no box
// for them, so an edit keeps what the file held.
RC_USER_INFO form_record(const UserFormData& f, uint32_t mask1, uint32_t mask2) {
  // Zero-initialized, so each field the form does not set is 0.
  RC_USER_INFO u{};
  copy_field(u.user, f.id.c_str());
  copy_field(u.fullname, f.fullname.c_str());
  copy_field(u.password, f.password.c_str());
  copy_field(u.note, f.email.c_str());
  u.level = static_cast<uint16_t>(f.level);
  // Example: mask1 0x1400 with form rights 0x005 gives 0x1405.
  u.rights_mask1 = (mask1 & ~kAllRights) | (f.rights & kAllRights);
  u.rights_mask2 = mask2;
  return u;
}

}  // namespace

std::optional<LabelKey> check_user_form(const UserFormData& f, const SetupSnapshot& s) {
  if (user_form_too_long(f)) return LabelKey("txt_STR_ERROR");
  if (f.id.empty()) return LabelKey("txt_NO_USERNAME");
  if (f.fullname.empty()) return LabelKey("txt_NO_FNAME");
  if (f.password.empty()) return LabelKey("txt_NO_PASSWORD");
  if (f.confirm.empty()) return LabelKey("txt_NO_PASSWORDCON");
  if (f.email.empty()) return LabelKey("txt_NO_EMAIL");
  // Both branches run the same two checks, in the opposite order.
  if (!f.edit) {
    if (id_taken(f, s, -1)) return LabelKey("txt_USER_EXIST");
    if (f.password != f.confirm) return LabelKey("txt_CONFIRMPASS");
  } else {
    if (f.password != f.confirm) return LabelKey("txt_CONFIRMPASS");
    if (id_taken(f, s, edited_index(f, s))) return LabelKey("txt_USER_EXIST");
  }
  // The text rules run last, only after every presence and identity check has passed; each field
  // has its own set of forbidden characters.
  if (!is_storable_text(f.id, kNoBlank | kNoEquals) || !is_storable_text(f.fullname, kNoComma) ||
      !is_storable_text(f.password) || !is_storable_text(f.email, kNoBlank | kNoComma))
    return LabelKey("txt_STR_ERROR");
  return std::nullopt;
}

std::string compose_user_add(const UserFormData& f, const SetupSnapshot& s) {
  std::string user;
  // The head's count includes the new account, whose line goes after all existing ones.
  append_user_head(user, static_cast<int>(s.user.size()) + 1);
  for (const RC_USER_INFO& u : s.user) append_user_line(user, u);
  append_user_line(user, form_record(f, 0, kNewAccountMask2));
  return compose_setup_cfg(s, {.user = user});
}

// Every record whose id equals old_id is replaced, and the count stays the same.
std::string compose_user_edit(const UserFormData& f, const SetupSnapshot& s) {
  std::string user;
  append_user_head(user, static_cast<int>(s.user.size()));
  for (const RC_USER_INFO& u : s.user) {
    if (f.old_id == u.user) {
      RC_USER_INFO edited = form_record(f, u.rights_mask1, u.rights_mask2);
      // Example: a stored level of 0x0101 reads 1 and shows admin; saving as admin keeps 0x0101
      // instead of writing 1.
      if (f.level == user_form_level(u)) edited.level = u.level;
      append_user_line(user, edited);
    } else
      append_user_line(user, u);
  }
  return compose_setup_cfg(s, {.user = user});
}

// Indexes outside s.user are skipped; the head is written after the lines so its count matches
// what was written, and a repeated index writes its account twice.
std::string compose_user_delete(const std::vector<int>& keep, const SetupSnapshot& s) {
  std::string body;
  int written = 0;
  for (int i : keep) {
    if (i < 0 || static_cast<size_t>(i) >= s.user.size()) continue;
    append_user_line(body, s.user[static_cast<size_t>(i)]);
    ++written;
  }
  std::string user;
  append_user_head(user, written);
  user += body;
  return compose_setup_cfg(s, {.user = user});
}
