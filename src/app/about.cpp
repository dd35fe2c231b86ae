/*
 * Provides the changelog text that the settings page shows, and builds the modal about window for
 * the main window. changelog_text returns a view of a compile-time constant, so the view stays
 * valid for the whole run and needs no copy. show_about fills a libadwaita about window with the
 * name, icon, version, website, licence and a one-line description, then presents it over the main
 * window. When the main window is already gone, no about window is made.
 */
#include "app/settings_page.h"
#include "version.h"

namespace ostrivo::app {

namespace {

// Passed unchanged to the about window's website field in show_about.
constexpr const char* kWebsite = "https://velbrook.ai/ostrivo";

// Shown as written on the settings page; the wording follows the usual changelog layout so that it
// reads the same here and in a release announcement.
constexpr std::string_view kChangelog = R"(# Changelog

Tutte le modifiche rilevanti di Ostrivo sono elencate qui. Il formato segue le convenzioni di "Keep a Changelog" e le versioni usano il calendario (anno.mese.revisione).

## [Unreleased]

### Added
- Pagina Impostazioni con trasporto RTSP, timeout della ricerca, cartella delle registrazioni e dimensioni della griglia del wall, salvati subito in GSettings.
- La finestra Informazioni si apre dal menu principale; questo changelog è in fondo alla pagina Impostazioni.
- Le camere trovate con la ricerca si aggiungono con nome, host e porta già compilati.
- Una camera si può modificare ("Modifica" nella pagina di dettaglio o nel menu contestuale della riga): nome, indirizzo, porta e credenziali, senza perdere il suo posto nell'elenco.
- Durante la registrazione la pagina di dettaglio mostra il tempo trascorso accanto a un punto rosso.
- Gli avvisi di registrazione e snapshot salvati hanno il pulsante "Apri cartella".
- Il pad PTZ si usa anche da tastiera (Spazio o Invio tenuti premuti; Ctrl e le frecce sull'immagine) e ogni pulsante ha un suggerimento e un nome per i lettori di schermo.
- La demo, quando può creare una rete privata, mostra anche la ricerca delle camere, con una quinta camera da aggiungere dalla ricerca.
- I comandi `probe`, `info`, `meta` e `resolve` accettano `--json` subito dopo il nome del comando e stampano un documento JSON per gli script.
- Eventi delle camere: un punto rosso nell'elenco e l'etichetta "Movimento" sul wall mentre una camera rileva un movimento; la pagina di dettaglio elenca gli ultimi 50 eventi e ha l'interruttore "Notifiche" per gli avvisi sul desktop. Si disattivano in Impostazioni ("Eventi delle camere").

### Changed
- La dimensione e lo stato massimizzato della finestra vengono ricordati tra un avvio e l'altro.
- L'elenco delle camere viene salvato in modo atomico: un'interruzione non lo lascia mai a metà.
- Mentre la ricerca è in corso il pulsante Aggiorna mostra un indicatore di attività e non avvia una seconda ricerca; la finestra delle camere trovate si chiude con Esc.

### Fixed
- Nomi di camera con caratteri speciali (&, <, >) vengono mostrati come scritti.
- Nell'elenco resta selezionata la camera di cui è aperto il dettaglio, comunque sia stata aperta.

## [2026.9.1] - 2026-09-14

### Added
- Ricerca automatica delle camere sulla rete locale con WS-Discovery.
- Aggiunta manuale di una camera con nome, host, porta ONVIF e credenziali.
- Pagina di dettaglio con informazioni sul dispositivo, interfacce di rete, servizi e profili.
- Riproduzione dal vivo via RTSP su TCP o UDP, con scelta del profilo.
- Registrazione in Matroska senza ricodifica, sulla stessa connessione RTSP della visione.
- Istantanee JPEG prodotte dalla camera.
- Controllo PTZ con pad direzionale, zoom e preset.
- Wall view con più camere in griglia, pagine e schermo intero.
- Icona dell'applicazione e voce nel menu delle applicazioni del desktop.

### Changed
- Le risposte delle camere vengono lette in modo tollerante: funzionano anche camere con XML non del tutto conforme.

### Fixed
- Un errore nel salvataggio dell'elenco camere ora viene segnalato invece di passare inosservato.
- Una camera senza nome usa l'host come titolo nell'elenco.
- Lasciando la Wall view tutte le riproduzioni si fermano e la rete viene liberata.

## [2026.7.0] - 2026-07-20

### Added
- Scelta del trasporto RTSP (TCP o UDP) per ogni riproduzione, con un valore predefinito.
- Preset PTZ: richiamo e salvataggio della posizione corrente.

### Fixed
- Camere che rispondono con spazi o a capo attorno ai valori vengono lette correttamente.

## [2026.6.0] - 2026-06-02

### Added
- Comandi da terminale `probe`, `info`, `meta` e `resolve` per verificare una camera senza interfaccia grafica.
- Firma WS-Security (PasswordDigest) per tutte le richieste SOAP.

### Changed
- Ogni richiesta di rete ha un limite di 10 secondi e non blocca mai la finestra.

### Fixed
- Gli indirizzi RTSP con credenziali non compaiono mai nei log.
- Le porte ONVIF non valide nel file delle camere non fanno più perdere l'elenco intero.
)";

} // namespace

// The view points into the constexpr raw string above, which has static storage, so callers may
// keep it as long as they like.
std::string_view changelog_text() { return kChangelog; }

// Shown only while the main window exists. The new window is transient for it and modal, so it
// stays above that window and blocks input to it until closed.
void show_about(const AppStatePtr& state) {
    // lock_window gives a strong reference or null. With null there is no window to parent the
    // dialog to, so nothing is shown.
    auto main_window = state->lock_window();
    if (!main_window) return;
    // Keeps the compiler's deprecation warnings silent for the about-window calls up to the
    // matching END macro. Widening the range would hide other warnings.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* about = adw_about_window_new();
    AdwAboutWindow* window = ADW_ABOUT_WINDOW(about);
    adw_about_window_set_application_name(window, "Ostrivo");
    adw_about_window_set_application_icon(window, "ai.velbrook.Ostrivo");
    // kVersion comes from version.h, so the about window and the build agree on the version
    // without a second copy here.
    adw_about_window_set_version(window, kVersion);
    adw_about_window_set_developer_name(window, "Velbrook");
    adw_about_window_set_website(window, kWebsite);
    // A libadwaita enum value. The window shows the matching licence text and link itself, so no
    // licence text is kept in this file.
    adw_about_window_set_license_type(window, GTK_LICENSE_GPL_3_0);
    adw_about_window_set_comments(window, "Scopri, visualizza, controlla (PTZ) e registra camere ONVIF.");
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(main_window.get()));
    gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    // No reference is kept here: the toplevel lives until the user closes it.
    gtk_window_present(GTK_WINDOW(about));
}

} // namespace ostrivo::app
