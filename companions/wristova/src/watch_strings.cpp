/*
 * Translates the watch's short texts, with the English text itself serving as the key. setLocale
 * picks a table for the device's locale through tableFor and remembers both names in one state
 * shared by the whole process. After that, text finds a key's place in kKeys and returns the entry
 * at the same place in the chosen table. English has no table: where no table or key is found, the
 * key comes back unchanged, so a missing translation shows as English.
 */
#include "tess/wristova/recording.hpp"

#include <array>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tess::watch {

namespace {

// Sizes the key list and every table alike. Keys are compared byte for byte, so a caller must use
// the same curly apostrophe and long dash as the list: a straight apostrophe in "Couldn’t start
// recording" would find nothing and stay English.
constexpr std::size_t kKeyCount = 14;
// The English texts, which are also the keys, in the order of every table's texts.
constexpr std::array<const char*, kKeyCount> kKeys{
    "Recording...",
    "Waiting",
    "Sending...",
    "Sent",
    "Saved",
    "Failed",
    "Recordings",
    "No recordings yet",
    "Not enough storage to record",
    "Couldn’t start recording",
    "Battery low",
    "Recording saved — battery low",
    "OK",
    "Delete",
};

// One language, with its texts tied to kKeys by position alone: "Sent" is at index 3, and so is
// "Gesendet" in the German row. A text out of place shows under the wrong label without any error.
// Too many texts do not compile, but too few do, leaving null pointers at the end that text must
// not turn into a string. The same holds for the number of rows in kTables, where a missing one
// would leave a null name.
struct StringTable {
    // Lower-case language, with an underscore and upper-case region where the table is for one
    // region, as in pt_BR. tableFor builds its names in this form.
    const char* name;
    std::array<const char*, kKeyCount> texts;
};

// Translated with the ellipses of the English labels kept as three full stops.
constexpr std::array<StringTable, 29> kTables{{
    {"af",
     {"Neem op...", "Wag", "Stuur tans...", "Gestuur", "Gestoor", "Misluk", "Opnames", "Nog geen opnames nie", "Nie genoeg berging om op te neem nie", "Kon nie begin opneem nie", "Battery laag", "Opname gestoor — battery laag", "OK", "Vee uit"}},
    {"ar",
     {"جارٍ التسجيل...", "في الانتظار", "جارٍ الإرسال...", "تم الإرسال", "تم الحفظ", "فشل", "التسجيلات", "لا توجد تسجيلات بعد", "لا توجد مساحة كافية للتسجيل", "تعذّر بدء التسجيل", "البطارية منخفضة", "تم حفظ التسجيل — البطارية منخفضة", "حسنًا", "حذف"}},
    {"cs",
     {"Nahrávání...", "Čeká", "Odesílání...", "Odesláno", "Uloženo", "Selhalo", "Nahrávky", "Zatím žádné nahrávky", "Nedostatek místa pro nahrávání", "Nahrávání se nepodařilo spustit", "Slabá baterie", "Nahrávka uložena — slabá baterie", "OK", "Smazat"}},
    {"de",
     {"Aufnahme...", "Wartet", "Wird gesendet...", "Gesendet", "Gespeichert", "Fehlgeschlagen", "Aufnahmen", "Noch keine Aufnahmen", "Nicht genug Speicher für eine Aufnahme", "Aufnahme konnte nicht starten", "Akku schwach", "Aufnahme gesichert — Akku schwach", "OK", "Löschen"}},
    {"el",
     {"Εγγραφή...", "Σε αναμονή", "Αποστολή...", "Στάλθηκε", "Αποθηκεύτηκε", "Απέτυχε", "Εγγραφές", "Δεν υπάρχουν εγγραφές ακόμα", "Δεν υπάρχει αρκετός χώρος για εγγραφή", "Δεν ήταν δυνατή η έναρξη της εγγραφής", "Χαμηλή μπαταρία", "Η εγγραφή αποθηκεύτηκε — χαμηλή μπαταρία", "OK", "Διαγραφή"}},
    {"es",
     {"Grabando...", "En espera", "Enviando...", "Enviado", "Guardado", "Error", "Grabaciones", "Aún no hay grabaciones", "No hay espacio para grabar", "No se pudo iniciar la grabación", "Batería baja", "Grabación guardada — batería baja", "OK", "Eliminar"}},
    {"fr",
     {"Enregistrement...", "En attente", "Envoi...", "Envoyé", "Enregistré", "Échec", "Enregistrements", "Aucun enregistrement", "Espace insuffisant pour enregistrer", "Impossible de démarrer l’enregistrement", "Batterie faible", "Enregistrement sauvegardé — batterie faible", "OK", "Supprimer"}},
    {"hi",
     {"रिकॉर्ड हो रहा है...", "प्रतीक्षा में", "भेजा जा रहा है...", "भेजा गया", "सहेजा गया", "विफल", "रिकॉर्डिंग", "अभी तक कोई रिकॉर्डिंग नहीं", "रिकॉर्ड करने के लिए पर्याप्त स्टोरेज नहीं है", "रिकॉर्डिंग शुरू नहीं हो सकी", "बैटरी कम है", "रिकॉर्डिंग सहेजी गई — बैटरी कम है", "ठीक है", "हटाएँ"}},
    {"hu",
     {"Felvétel...", "Várakozik", "Küldés...", "Elküldve", "Mentve", "Sikertelen", "Felvételek", "Még nincs felvétel", "Nincs elég tárhely a felvételhez", "Nem sikerült elindítani a felvételt", "Alacsony töltöttség", "Felvétel mentve — alacsony töltöttség", "OK", "Törlés"}},
    {"id",
     {"Merekam...", "Menunggu", "Mengirim...", "Terkirim", "Tersimpan", "Gagal", "Rekaman", "Belum ada rekaman", "Penyimpanan tidak cukup untuk merekam", "Tidak dapat mulai merekam", "Baterai lemah", "Rekaman disimpan — baterai lemah", "OK", "Hapus"}},
    {"is",
     {"Tekur upp...", "Bíður", "Sendir...", "Sent", "Vistað", "Mistókst", "Upptökur", "Engar upptökur enn", "Ekki nægt geymslupláss til að taka upp", "Ekki tókst að hefja upptöku", "Lítil hleðsla", "Upptaka vistuð — lítil hleðsla", "Í lagi", "Eyða"}},
    {"it",
     {"Registrazione...", "In attesa", "Invio...", "Inviata", "Salvata", "Non riuscita", "Registrazioni", "Ancora nessuna registrazione", "Spazio insufficiente per registrare", "Impossibile avviare la registrazione", "Batteria scarica", "Registrazione salvata — batteria scarica", "OK", "Elimina"}},
    {"ja",
     {"録音中...", "待機中", "送信中...", "送信済み", "保存済み", "失敗", "録音", "録音はまだありません", "録音に必要な空き容量がありません", "録音を開始できませんでした", "バッテリー残量低下", "録音を保存しました — バッテリー残量低下", "OK", "削除"}},
    {"ko",
     {"녹음 중...", "대기 중", "보내는 중...", "보냄", "저장됨", "실패", "녹음", "아직 녹음이 없습니다", "녹음할 저장 공간이 부족합니다", "녹음을 시작할 수 없습니다", "배터리 부족", "녹음 저장됨 — 배터리 부족", "확인", "삭제"}},
    {"ms",
     {"Merakam...", "Menunggu", "Menghantar...", "Dihantar", "Disimpan", "Gagal", "Rakaman", "Belum ada rakaman", "Storan tidak mencukupi untuk merakam", "Tidak dapat mula merakam", "Bateri lemah", "Rakaman disimpan — bateri lemah", "OK", "Padam"}},
    {"nl",
     {"Opnemen...", "Wacht", "Verzenden...", "Verzonden", "Bewaard", "Mislukt", "Opnamen", "Nog geen opnamen", "Niet genoeg opslag om op te nemen", "Kan opname niet starten", "Batterij bijna leeg", "Opname bewaard — batterij bijna leeg", "OK", "Verwijderen"}},
    {"pl",
     {"Nagrywanie...", "Oczekuje", "Wysyłanie...", "Wysłano", "Zapisano", "Niepowodzenie", "Nagrania", "Brak nagrań", "Za mało miejsca, aby nagrywać", "Nie udało się rozpocząć nagrywania", "Niski poziom baterii", "Nagranie zapisane — niski poziom baterii", "OK", "Usuń"}},
    {"pt",
     {"A gravar...", "Em espera", "A enviar...", "Enviada", "Guardada", "Falhou", "Gravações", "Ainda não há gravações", "Espaço insuficiente para gravar", "Não foi possível iniciar a gravação", "Bateria fraca", "Gravação guardada — bateria fraca", "OK", "Apagar"}},
    {"pt_BR",
     {"Gravando...", "Aguardando", "Enviando...", "Enviada", "Salva", "Falhou", "Gravações", "Nenhuma gravação ainda", "Armazenamento insuficiente para gravar", "Não foi possível iniciar a gravação", "Bateria fraca", "Gravação salva — bateria fraca", "OK", "Apagar"}},
    {"ro",
     {"Se înregistrează...", "În așteptare", "Se trimite...", "Trimisă", "Salvată", "Eșuată", "Înregistrări", "Nicio înregistrare încă", "Spațiu insuficient pentru înregistrare", "Înregistrarea nu a putut porni", "Baterie descărcată", "Înregistrare salvată — baterie descărcată", "OK", "Șterge"}},
    {"ru",
     {"Запись...", "Ожидание", "Отправка...", "Отправлено", "Сохранено", "Ошибка", "Записи", "Записей пока нет", "Недостаточно места для записи", "Не удалось начать запись", "Низкий заряд", "Запись сохранена — низкий заряд", "ОК", "Удалить"}},
    {"sr",
     {"Snimanje...", "Čeka", "Slanje...", "Poslato", "Sačuvano", "Neuspešno", "Snimci", "Još nema snimaka", "Nema dovoljno prostora za snimanje", "Snimanje nije moglo da počne", "Slaba baterija", "Snimak sačuvan — slaba baterija", "U redu", "Obriši"}},
    {"sv",
     {"Spelar in...", "Väntar", "Skickar...", "Skickad", "Sparad", "Misslyckades", "Inspelningar", "Inga inspelningar än", "Inte tillräckligt med lagringsutrymme för att spela in", "Det gick inte att starta inspelningen", "Låg batterinivå", "Inspelningen sparad — låg batterinivå", "OK", "Radera"}},
    {"te",
     {"రికార్డ్ అవుతోంది...", "వేచి ఉంది", "పంపుతోంది...", "పంపబడింది", "సేవ్ అయింది", "విఫలమైంది", "రికార్డింగ్‌లు", "ఇంకా రికార్డింగ్‌లు లేవు", "రికార్డ్ చేయడానికి తగినంత స్టోరేజ్ లేదు", "రికార్డింగ్ ప్రారంభించలేకపోయింది", "బ్యాటరీ తక్కువగా ఉంది", "రికార్డింగ్ సేవ్ అయింది — బ్యాటరీ తక్కువగా ఉంది", "సరే", "తొలగించు"}},
    {"tl",
     {"Nagre-record...", "Naghihintay", "Ipinapadala...", "Naipadala", "Nai-save", "Nabigo", "Mga Recording", "Wala pang recording", "Kulang ang storage para mag-record", "Hindi masimulan ang pagre-record", "Mahina ang baterya", "Nai-save ang recording — mahina ang baterya", "OK", "Burahin"}},
    {"tr",
     {"Kaydediliyor...", "Bekliyor", "Gönderiliyor...", "Gönderildi", "Kaydedildi", "Başarısız", "Kayıtlar", "Henüz kayıt yok", "Kayıt için yeterli alan yok", "Kayıt başlatılamadı", "Pil zayıf", "Kayıt kaydedildi — pil zayıf", "Tamam", "Sil"}},
    {"uk",
     {"Запис...", "Очікування", "Надсилання...", "Надіслано", "Збережено", "Помилка", "Записи", "Записів ще немає", "Недостатньо місця для запису", "Не вдалося почати запис", "Низький заряд", "Запис збережено — низький заряд", "OK", "Видалити"}},
    {"vi",
     {"Đang ghi âm...", "Đang chờ", "Đang gửi...", "Đã gửi", "Đã lưu", "Thất bại", "Bản ghi âm", "Chưa có bản ghi âm", "Không đủ dung lượng để ghi âm", "Không thể bắt đầu ghi âm", "Pin yếu", "Đã lưu bản ghi âm — pin yếu", "OK", "Xóa"}},
    {"zh",
     {"正在录音...", "等待中", "正在发送...", "已发送", "已保存", "失败", "录音", "暂无录音", "存储空间不足，无法录音", "无法开始录音", "电量不足", "录音已保存 — 电量不足", "好", "删除"}},
}};

// The two can differ: for "hr-HR" the language is "sr", the table in use, while the locale stays
// "hr-HR" as the device gave it. Until setLocale is called, both are English.
struct ShownStrings {
    std::string language = "en";
    std::string locale = "en";
};

// Made on first use and shared by all callers. Nothing locks it after that, so setting the locale
// and reading texts belong on one thread.
ShownStrings& shownStrings() {
    static ShownStrings c;
    return c;
}

// The match is exact, including case. The pointer leads into the constant table, so it stays valid
// for the whole run, and null means that there is no such table, as for "en".
const StringTable* tableNamed(std::string_view name) {
    for (const StringTable& t : kTables)
        if (name == t.name) return &t;
    return nullptr;
}

std::string lowerAscii(std::string s) {
    // The cast is needed because char may be signed, and tolower is undefined for negative values
    // other than EOF. Bytes of non-ASCII characters would be such values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upperAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// Tries language with region, then language alone, then English. So "pt-br" gives pt_BR, "pt-PT"
// finds no table of its own and gives pt, and "en-US" falls through to en. The result is either a
// name in kTables or "en".
std::string WatchStrings::tableFor(const std::string& deviceLocale) {
    // Language first; a region is two letters or three digits, a four-letter part a script.
    std::vector<std::string> parts(1);
    // Both separators are accepted, so "pt-BR" and "pt_BR" split alike. The list starts with one
    // empty part, so there is a part to append to, and parts[0] exists even for empty input.
    for (char c : deviceLocale) {
        if (c == '-' || c == '_') parts.emplace_back();
        else parts.back() += c;
    }
    std::string language = lowerAscii(parts[0]);
    std::string region;
    // Starts after the language, which has two letters itself and would otherwise be taken for a
    // region.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        // In "zh-Hant-TW" the part "Hant" fits neither length and is passed over, so the region is
        // TW. In "es-419" the digits are the region. Only the first character is checked, the
        // length does the rest.
        if ((p.size() == 2 && std::isalpha(static_cast<unsigned char>(p[0]))) ||
            (p.size() == 3 && std::isdigit(static_cast<unsigned char>(p[0])))) {
            region = upperAscii(p);
            // The first part that fits wins, so later parts cannot replace the region.
            break;
        }
    }
    // Older or closely related codes are led to the table that serves them, so "in" uses the
    // Indonesian texts. This has to come before the lookups, which know only the names in kTables:
    // "mo-MD" becomes ro, tries ro_MD and ends at ro.
    if (language == "in") language = "id";
    else if (language == "mo") language = "ro";
    else if (language == "hr" || language == "bs") language = "sr";
    // Having a region is not enough, as its table must exist too. Otherwise text would find no
    // table and show English where the plain language could have been used.
    if (!region.empty() && tableNamed(language + "_" + region)) return language + "_" + region;
    if (tableNamed(language)) return language;
    return "en";
}

// Texts fetched earlier are copies and do not change, so the screen has to be built again
// afterwards, as the app does by calling changed.
void WatchStrings::setLocale(const std::string& deviceLocale) {
    shownStrings().language = tableFor(deviceLocale);
    // The locale is kept as given, without the clean-up done for the table name. An empty one
    // becomes "en" so that readers always get a name.
    shownStrings().locale = deviceLocale.empty() ? std::string("en") : deviceLocale;
}

// The reference points at the shared state, so its value changes with the next setLocale. Copy it
// to keep the old name.
const std::string& WatchStrings::language() { return shownStrings().language; }

const std::string& WatchStrings::locale() { return shownStrings().locale; }

// The table is looked up by name on each call, so a new locale takes effect at once. With German
// set, "Delete" is found at index 13 and gives "Löschen".
std::string WatchStrings::text(const std::string& key) {
    const StringTable* table = tableNamed(shownStrings().language);
    // This is the normal path for English, not an error.
    if (!table) return key;
    for (std::size_t i = 0; i < kKeyCount; ++i)
        if (key == kKeys[i]) return table->texts[i];
    // An unknown key is shown as it is, so a text that was not added to kKeys appears in English
    // in every language.
    return key;
}

// English is put in by hand because it has no table. With the 29 tables that makes 30 names, and a
// new table is included without a change here.
std::vector<std::string> WatchStrings::languages() {
    std::vector<std::string> names{"en"};
    for (const StringTable& t : kTables) names.emplace_back(t.name);
    return names;
}

// Built once on the first call and then shared, in the order of kKeys. The same index therefore
// fits the texts of each table.
const std::vector<std::string>& WatchStrings::keys() {
    static const std::vector<std::string> all(kKeys.begin(), kKeys.end());
    return all;
}

} // namespace tess::watch
