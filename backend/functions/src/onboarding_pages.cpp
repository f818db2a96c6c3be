/*
 * Serves a four-step onboarding page as one self-contained HTML document at a single public
 * address. The server side keeps no state and sends the same text each time; everything that
 * changes happens in the page's script. That script first sends a handshake to the host app and
 * shows the first step only when it is answered or has timed out. The outcome picks one of two
 * message channels for the rest of the visit. Answers gather in one object as the user moves
 * through the steps and leave the page in a single "complete" message at the end.
 */
#include "tess/backend/functions/onboarding_pages.hpp"

#include "tess/backend/server.hpp"

#include <string>

namespace tess::backend {

namespace {

// The onboarding flow: welcome, two questions, consent and finish, in one document. It speaks the
// app's onboarding protocol when the app answers its handshake, and the older page channel
// otherwise.
const char* flowPage() {
  // The literal ends at the first closing parenthesis followed by html and a quote, so the script
  // may hold plain quotes and parentheses but never that sequence. Steps are addressed by
  // position: the pages array, the four progress bars, the numbers passed to show() and the checks
  // of current in the Skip handler have to change together. Each data-question name is also a key
  // in answers, and Continue on the questions step waits for both user_type and occupation. In
  // show(), the older channel's going-backwards flag is worked out before current is overwritten;
  // afterwards it would always be false.
  return R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tessivane onboarding</title>
<style>
  :root { color-scheme: light; --accent: #5B4CF0; --ink: #16161D; --muted: #6B6B78; }
  * { box-sizing: border-box; }
  html, body { margin: 0; height: 100%; font-family: -apple-system, "Segoe UI", Roboto, "Noto Sans", sans-serif; color: var(--ink); background: linear-gradient(#FFFFFF, #F1EFFF); }
  main { display: flex; flex-direction: column; min-height: 100%; padding: 52px 24px 28px; }
  section { display: none; flex: 1; flex-direction: column; }
  section.active { display: flex; }
  .progress { display: flex; gap: 6px; margin-bottom: 20px; }
  .progress i { flex: 1; height: 4px; border-radius: 2px; background: #DDDAF7; }
  .progress i.done { background: var(--accent); }
  h1 { font-size: 30px; line-height: 1.15; margin: 12px 0 12px; }
  h2 { font-size: 18px; margin: 18px 0 8px; }
  p { color: var(--muted); font-size: 16px; line-height: 1.45; margin: 0 0 12px; }
  .spacer { flex: 1; min-height: 16px; }
  .choices { display: flex; flex-wrap: wrap; gap: 8px; }
  .choice { border: 2px solid #DDDAF7; background: #fff; border-radius: 999px; padding: 10px 16px; font-size: 15px; cursor: pointer; }
  .choice[aria-pressed="true"] { border-color: var(--accent); background: #EEEBFF; color: var(--accent); font-weight: 600; }
  .primary { background: var(--accent); color: #fff; border: 0; border-radius: 16px; padding: 16px; font-size: 17px; font-weight: 600; cursor: pointer; }
  .primary:disabled { opacity: .45; cursor: default; }
  .secondary { background: transparent; color: var(--accent); border: 0; padding: 14px; font-size: 16px; cursor: pointer; }
  .hero { font-size: 64px; margin-top: 24px; }
  label.consent { display: flex; gap: 12px; align-items: flex-start; background: #fff; border-radius: 14px; padding: 14px; font-size: 15px; line-height: 1.4; }
  label.consent input { width: 22px; height: 22px; margin: 0; accent-color: var(--accent); }
  .signed { font-size: 13px; color: var(--muted); min-height: 18px; }
  .bar { display: flex; justify-content: space-between; align-items: center; margin: -6px -8px 0; }
  .bar .secondary { padding: 8px; }
</style>
</head>
<body>
<main>
  <div class="progress"><i></i><i></i><i></i><i></i></div>
  <section id="page-welcome" class="active">
    <div class="hero" aria-hidden="true">&#127897;&#65039;</div>
    <h1>Welcome to Tessivane</h1>
    <p>Your meetings, lectures and calls become clear notes, summaries and to-dos.</p>
    <p class="signed" id="signed"></p>
    <div class="spacer"></div>
    <button class="primary" id="start">Get started</button>
  </section>
  <section id="page-questions">
    <div class="bar"><button class="secondary" data-back>Back</button><button class="secondary" data-skip>Skip</button></div>
    <h1>Tell us about you</h1>
    <p>We tailor your summaries to what you do.</p>
    <h2>What describes you best?</h2>
    <div class="choices" data-question="user_type">
      <button class="choice" data-value="student">Student</button>
      <button class="choice" data-value="professional">Professional</button>
      <button class="choice" data-value="creator">Creator</button>
      <button class="choice" data-value="other">Other</button>
    </div>
    <h2>What is your field?</h2>
    <div class="choices" data-question="occupation">
      <button class="choice" data-value="sales">Sales</button>
      <button class="choice" data-value="engineering">Engineering</button>
      <button class="choice" data-value="education">Education</button>
      <button class="choice" data-value="healthcare">Healthcare</button>
      <button class="choice" data-value="other">Other</button>
    </div>
    <div class="spacer"></div>
    <button class="primary" id="questions-next" disabled>Continue</button>
  </section>
  <section id="page-consent">
    <div class="bar"><button class="secondary" data-back>Back</button><button class="secondary" data-skip>Skip</button></div>
    <h1>Your notes stay yours</h1>
    <p>Recordings are processed to make your notes and are never shared without you.</p>
    <label class="consent"><input type="checkbox" id="consent"> <span>I agree that Tessivane processes my recordings to create notes.</span></label>
    <div class="spacer"></div>
    <button class="primary" id="consent-next" disabled>Continue</button>
    <button class="secondary" id="notifications">Remind me when notes are ready</button>
  </section>
  <section id="page-finish">
    <div class="hero" aria-hidden="true">&#127881;</div>
    <h1>You're all set</h1>
    <p>Tap record in a conversation and Tessivane takes care of the notes.</p>
    <div class="spacer"></div>
    <button class="primary" id="finish">Start taking notes</button>
  </section>
</main>
<script>
(function () {
  'use strict';
  var pages = ['page-welcome', 'page-questions', 'page-consent', 'page-finish'];
  var params = new URLSearchParams(location.search);
  if (params.get('lang')) document.documentElement.lang = params.get('lang');

  var seq = 0, pending = {}, protocol = false, current = 0, answers = {}, seeds = {};

  function post(type, payload) {
    var id = 'p' + (++seq);
    try { window.OB3Host.postMessage(JSON.stringify({ v: 1, id: id, type: type, payload: payload || {} })); } catch (e) { return null; }
    return id;
  }
  function request(type, payload, waitMs) {
    return new Promise(function (resolve) {
      var id = post(type, payload);
      if (!id) { resolve(null); return; }
      pending[id] = resolve;
      setTimeout(function () { if (pending[id]) { delete pending[id]; resolve(null); } }, waitMs);
    });
  }
  function showSeeds() {
    var who = seeds.user_display_name || seeds.user_email;
    document.getElementById('signed').textContent = seeds.is_signed_in && who ? 'Signed in as ' + who : '';
  }
  window.__ob3HostMessage = function (text) {
    var m;
    try { m = JSON.parse(text); } catch (e) { return; }
    if (!m || typeof m !== 'object' || !m.payload) return;
    if (m.replyTo && pending[m.replyTo]) { var r = pending[m.replyTo]; delete pending[m.replyTo]; r(m); return; }
    if (m.type === 'set-data') { seeds[m.payload.datapoint] = m.payload.value; showSeeds(); }
  };
  function legacy(message, data) {
    if (!window.onboardingChannel) return;
    window.onboardingChannel.postMessage(data === undefined ? message : JSON.stringify({ message: message, data: data }));
  }
  function viewed(index) {
    if (protocol) post('track', { event: 'onboarding_page_viewed', properties: { page_index: index, total_pages: pages.length } });
    else legacy('pageView', { pageIndex: index });
  }
  function show(index) {
    if (!protocol) legacy('beforePageChange', { isGoingBackwards: index < current });
    current = index;
    pages.forEach(function (id, i) { document.getElementById(id).classList.toggle('active', i === index); });
    Array.prototype.forEach.call(document.querySelectorAll('.progress i'), function (bar, i) { bar.classList.toggle('done', i <= index); });
    viewed(index);
  }

  var ready = (window.OB3Host ? request('handshake', { flowId: 'tessivane-main' }, 2000) : Promise.resolve(null))
    .then(function (ack) {
      protocol = !!(ack && ack.type === 'handshake-ack');
      document.body.dataset.protocol = protocol ? 'ob3' : 'legacy';
      var context = ack && ack.payload && ack.payload.context;
      if (context && context.data) {
        ['is_signed_in', 'user_email', 'user_display_name'].forEach(function (k) { if (!(k in seeds) && k in context.data) seeds[k] = context.data[k]; });
        showSeeds();
      }
      if (protocol) post('set-user-properties', { properties: { initial_onboarding_id: 'tessivane_local' }, once: true });
      show(0);
    });

  function tap() {
    if (protocol) post('haptic', { type: 'selection' }); else legacy('haptic', { impact: 'light' });
  }
  Array.prototype.forEach.call(document.querySelectorAll('.choices'), function (group) {
    group.addEventListener('click', function (e) {
      var b = e.target.closest('.choice');
      if (!b) return;
      Array.prototype.forEach.call(group.querySelectorAll('.choice'), function (c) { c.setAttribute('aria-pressed', String(c === b)); });
      answers[group.dataset.question] = [{ value: b.dataset.value, copy: b.textContent }];
      document.getElementById('questions-next').disabled = !(answers.user_type && answers.occupation);
      tap();
    });
  });
  document.getElementById('start').addEventListener('click', function () { ready.then(function () { show(1); }); });
  document.getElementById('questions-next').addEventListener('click', function () { show(2); });
  // Back returns to the page before; Skip leaves the page's questions unanswered and goes on.
  Array.prototype.forEach.call(document.querySelectorAll('[data-back]'), function (b) {
    b.addEventListener('click', function () { if (current > 0) show(current - 1); });
  });
  Array.prototype.forEach.call(document.querySelectorAll('[data-skip]'), function (b) {
    b.addEventListener('click', function () {
      if (current === 1) {
        Array.prototype.forEach.call(document.querySelectorAll('.choice'), function (c) { c.setAttribute('aria-pressed', 'false'); });
        answers.user_type = 'skipped';
        answers.occupation = [{ value: 'skipped', copy: 'Skip' }];
      }
      if (current === 2) delete answers.processing_consent;
      show(current + 1);
    });
  });
  document.getElementById('consent').addEventListener('change', function () {
    document.getElementById('consent-next').disabled = !this.checked;
  });
  document.getElementById('notifications').addEventListener('click', function () {
    if (!protocol) return;
    request('request-permission', { permission: 'notifications' }, 60000).then(function (m) {
      if (m && m.type === 'permission-status') answers.notifications = m.payload.status;
    });
  });
  document.getElementById('consent-next').addEventListener('click', function () {
    answers.processing_consent = true;
    show(3);
  });
  document.getElementById('finish').addEventListener('click', function () {
    this.disabled = true;
    if (protocol) post('complete', { data: answers });
    else legacy('complete', answers);
  });
})();
</script>
</body>
</html>
)html";
}

}  // namespace

// Adds the "onboarding" pages to the server. The handler captures nothing and works from the
// request alone, so it depends on no object that would have to outlive it. Both the page and the
// refusal are built in the same reply, which is why the header they share is set before the
// request is looked at.
void registerOnboardingPages(Server& server) {
  server.registerPages("onboarding", [](const PageRequest& request) {
    // Within the page, request() never rejects: it gives null when the host cannot be reached, or
    // when no usable reply comes in time, 2000 ms for the handshake. So ready settles even in a
    // plain browser, where the older channel is missing too and its messages are simply dropped.
    // The start button waits for ready, which keeps the second step from showing before the
    // channel is chosen. A host message without a payload is ignored, even as a reply, and the
    // request it answers then runs into its timeout.
    PageReply reply;
    // The device shows the page in its web view from another origin (the device page's): the
    // page is public, so any origin may read it.
    reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
    // Method and path are compared exactly: a HEAD request, a trailing slash or another letter
    // case all lead to the 404 reply. A further page under "onboarding" needs its own branch here,
    // before the refusal.
    if (request.method != "GET" || request.path != "/onboarding/flow.html") {
      reply.status = 404;
      // The refusal is a small HTML document of its own, so a web view that opens a wrong address
      // shows a sentence and not an empty screen.
      reply.body = "<!doctype html><meta charset=utf-8><title>Not found</title><p>This page is not available.</p>";
      return reply;
    }
    // The status stays at PageReply's default here, as only the refusal sets one. The text is not
    // adapted to the request: the script reads the lang parameter from the address itself, and it
    // changes only the document's language attribute, not the English wording. User details come
    // from the host: those in the handshake's context fill only keys that no earlier "set-data"
    // message has set, so the pushed value wins.
    reply.body = flowPage();
    // What comes back from the page at the end depends on the path taken. Skipping the questions
    // marks both answers as skipped, even if choices were made before. Skipping consent removes
    // processing_consent, so a missing key, not false, means that consent was not given; this also
    // holds when the user agreed, went back and then skipped. The notification answer is present
    // only if the host replied with a permission status within 60000 ms and before the finish. The
    // finish button disables itself on the first tap, so "complete" is sent once.
    return reply;
  });
}

}  // namespace tess::backend
