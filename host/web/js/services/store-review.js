// The system's review prompt and the app's store page. The prompt is the system's: the app only
// asks, and learns nothing of what the user chose.

export class StoreReview {
  constructor(ui, log) {
    this.ui = ui;
    this.log = log;
    this.showing = false;
  }

  async request() {
    this.log('info', 'review prompt requested');
    // The system shows one prompt at a time.
    if (this.showing) return null;
    this.showing = true;
    this.ui.alert({
      name: 'store-review',
      title: 'Enjoying Tessivane?',
      message: 'Tap a star to rate it in the store.',
      buttons: [
        { label: '★★★★★', value: 'rated', strong: true },
        { label: 'Not Now', value: 'later' },
      ],
    }).then((answer) => {
      this.showing = false;
      this.log('info', `review prompt closed (${answer})`);
    });
    return null;
  }

  handlers() {
    return {
      isAvailable: async () => true,
      requestReview: async () => this.request(),
      openStoreListing: async () => {
        this.log('info', 'store page of Tessivane opened');
        return true;
      },
    };
  }
}
