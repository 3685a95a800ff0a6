// token_init's window on Linux, drawn with wxWidgets: it forwards the
// button, Enter in the password box, creation and destruction to the
// Initialize logic and shows what the logic asks for.
#include <dlfcn.h>
#include <wx/wx.h>

#include <csignal>
#include <memory>
#include <string>

#include "tools/token_init/initializer.h"
#include "tools/token_init/keywarden_imports.h"
#include "tools/token_init/main_form.h"

namespace vt::token_init {
namespace {

wxPoint position(const form::rect& r) { return {r.x, r.y}; }
wxSize size(const form::rect& r) { return {r.width, r.height}; }

long icon_style(message_icon icon) {
  switch (icon) {
    case message_icon::warning: return wxICON_WARNING;
    case message_icon::error: return wxICON_ERROR;
    case message_icon::information: break;
  }
  return wxICON_INFORMATION;
}

void show_box(const message& m, wxWindow* owner) {
  wxMessageBox(wxString::FromUTF8(m.text.data(), m.text.size()), wxString::FromUTF8(m.caption.data(), m.caption.size()),
               wxOK | icon_style(m.icon), owner);
}

// The masking character of a GTK entry. GTK's headers are not part of the
// build; its C function is looked up in the GTK library wxWidgets has loaded.
void set_mask_character(wxTextCtrl* box, char mask) {
  using set_invisible_char = void (*)(void*, unsigned int);
  if (auto set = reinterpret_cast<set_invisible_char>(::dlsym(RTLD_DEFAULT, "gtk_entry_set_invisible_char"))) {
    set(box->GetHandle(), static_cast<unsigned char>(mask));
  }
}

class main_frame final : public wxFrame, public initializer_view {
 public:
  main_frame(keywarden_calls& keywarden, tool_settings settings)
      : wxFrame(nullptr, wxID_ANY, form::CAPTION, wxDefaultPosition, wxDefaultSize,
                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
        logic_(keywarden, *this, std::move(settings)) {
    auto* panel = new wxPanel(this);
    panel->SetFont(wxFontInfo(form::FONT_POINTS).FaceName(form::FONT));
    new wxStaticText(panel, wxID_ANY, form::LABEL_TEXT, position(form::LABEL), size(form::LABEL),
                     wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    password_ = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, position(form::PASSWORD), size(form::PASSWORD),
                               wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    set_mask_character(password_, form::PASSWORD_CHAR);
    auto* button = new wxButton(panel, wxID_ANY, form::BUTTON_TEXT, position(form::BUTTON), size(form::BUTTON));
    SetClientSize(form::CLIENT_WIDTH, form::CLIENT_HEIGHT);
    Centre();

    button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { logic_.initialize(); });
    password_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { logic_.password_key(token_initializer::ENTER); });
    logic_.created();
  }
  ~main_frame() override { logic_.destroyed(); }

  secret_text password() const override {
    std::string text(password_->GetValue().utf8_str());
    return secret_text::take(text);
  }
  void show_message(const message& m) override { show_box(m, this); }
  void set_busy(bool busy) override {
    if (busy)
      wxBeginBusyCursor();
    else
      wxEndBusyCursor();
  }

 private:
  token_initializer logic_;
  wxTextCtrl* password_ = nullptr;
};

// Before the window exists, only a settings problem can be shown.
class startup_view final : public initializer_view {
 public:
  secret_text password() const override { return {}; }
  void show_message(const message& m) override { show_box(m, nullptr); }
  void set_busy(bool) override {}
};

// Set by SIGTERM; the application looks at it a few times a second.
volatile std::sig_atomic_t terminate_requested = 0;
extern "C" void request_termination(int) { terminate_requested = 1; }

class token_init_app final : public wxApp {
 public:
  bool OnInit() override {
    // SIGTERM closes the window as its close box does, so the module is
    // finalised and unloaded on the way out. The handler only sets a flag: a
    // signal may arrive on any of the toolkit's threads.
    std::signal(SIGTERM, request_termination);
    termination_check_ = std::make_unique<wxTimer>();
    termination_check_->Bind(wxEVT_TIMER, [](wxTimerEvent&) {
      if (terminate_requested == 0) return;
      terminate_requested = 0;
      if (wxWindow* top = wxTheApp->GetTopWindow()) top->Close();
    });
    termination_check_->Start(100);
    startup_view startup;
    auto settings = settings_or_explain(load_settings(settings_places()), startup);
    if (!settings) return false;
    auto* frame = new main_frame(keywarden_, std::move(*settings));
    SetTopWindow(frame);
    frame->Show();
    return true;
  }
  int OnExit() override {
    termination_check_.reset();
    return wxApp::OnExit();
  }

 private:
  imported_keywarden keywarden_;
  std::unique_ptr<wxTimer> termination_check_;
};

}  // namespace
}  // namespace vt::token_init

wxIMPLEMENT_APP(vt::token_init::token_init_app);
