import { useCallback, useEffect, useRef, useState } from "react";
import {
  ArrowLeft,
  ArrowRight,
  BookOpen,
  ChartColumn,
  Check,
  Globe,
  Headphones,
  Link,
  Mail,
  Search,
  Shield,
  SlidersHorizontal,
  Star,
  Users,
  X,
  type LucideIcon,
} from "lucide-react";
import { Button, Modal, TextArea, TextInput, ViewLink } from "../../kit";
import { apiRequest } from "../../service/api";
import {
  accentClass,
  contactProblem,
  iconOf,
  loadHelpDocument,
  mailTargetLine,
  mailTargetOf,
  searchTopics,
  sentLine,
  topicQuestions,
  topicViews,
  type HelpDocument,
  type HelpTopic,
  type MailTarget,
} from "./helpCenter";
import "./help-center.css";

const ICONS: Record<string, LucideIcon> = {
  globe: Globe,
  shield: Shield,
  chart: ChartColumn,
  link: Link,
  users: Users,
  sliders: SlidersHorizontal,
  book: BookOpen,
};

function TopicIcon({ topic, size = 20 }: { topic: HelpTopic; size?: number }) {
  const Drawn = ICONS[iconOf(topic)] ?? BookOpen;
  return <Drawn size={size} strokeWidth={1.8} aria-hidden="true" />;
}

const messageOf = (reason: unknown, fallback: string): string =>
  reason instanceof Error && reason.message ? reason.message : typeof reason === "string" && reason ? reason : fallback;

function ContactDialog({ close }: { close: () => void }) {
  const [subject, setSubject] = useState("");
  const [message, setMessage] = useState("");
  const [status, setStatus] = useState("");
  const [sending, setSending] = useState(false);
  const [target, setTarget] = useState<MailTarget>({ kind: "checking" });
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    // The help document is the same everywhere; where a message goes is this installation's.
    apiRequest<unknown>("/integrations", { silent: true }).then(
      (answer) => mounted.current && setTarget(mailTargetOf(answer)),
      () => mounted.current && setTarget({ kind: "unknown" }),
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  const submit = async () => {
    setStatus("");
    const problem = contactProblem(subject, message);
    if (problem) {
      setStatus(problem);
      return;
    }
    setSending(true);
    try {
      const answer = await apiRequest<unknown>("/support/contact", {
        method: "POST",
        body: JSON.stringify({ subject: subject.trim(), message: message.trim() }),
      });
      if (!mounted.current) return;
      setStatus(sentLine(answer, target));
      setSubject("");
      setMessage("");
    } catch (reason) {
      if (mounted.current) setStatus(messageOf(reason, "Support message could not be sent."));
    } finally {
      if (mounted.current) setSending(false);
    }
  };

  return (
    <Modal
      title="Contact support"
      kicker={<Mail size={22} aria-hidden="true" />}
      closeLabel="Close support form"
      close={close}
      className="help-contact"
    >
      <p>{mailTargetLine(target)}</p>
      <label className="help-field">
        <span>Subject</span>
        <TextInput
          value={subject}
          maxLength={140}
          placeholder="What do you need help with?"
          invalid={subject !== "" && subject.trim().length < 3}
          onChange={(e) => setSubject(e.target.value)}
        />
      </label>
      <label className="help-field">
        <span>Message</span>
        <TextArea
          value={message}
          maxLength={5000}
          rows={7}
          placeholder="Describe the issue, what you expected, and what happened."
          invalid={message !== "" && message.trim().length < 10}
          onChange={(e) => setMessage(e.target.value)}
        />
      </label>
      <p className="help-contact-status" role="status">
        {status}
      </p>
      <div className="help-contact-actions">
        <Button onClick={close}>Cancel</Button>
        <Button variant="primary" disabled={sending} onClick={() => void submit()}>
          {sending ? "Sending…" : "Send message"}
        </Button>
      </div>
    </Modal>
  );
}

interface TopicPageProps {
  doc: HelpDocument;
  topic: HelpTopic;
  open: (id: string) => void;
  back: () => void;
  navigate?: (view: string) => void;
}

function TopicPage({ doc, topic, open, back, navigate }: TopicPageProps) {
  const views = topicViews(topic);
  return (
    <div className="help-topic-page">
      <header className={`help-topic-head ${accentClass(topic)}`}>
        <button type="button" className="help-back" onClick={back}>
          <ArrowLeft size={16} aria-hidden="true" /> Back to Help Center
        </button>
        <div className="help-topic-title">
          <span className="help-topic-icon">
            <TopicIcon topic={topic} size={26} />
          </span>
          <div>
            <p className="help-brand">{doc.brand}</p>
            <h1>{topic.articleTitle}</h1>
            <p>{topic.description}</p>
          </div>
        </div>
      </header>
      <div className="help-topic-body">
        <nav className="help-topic-list" aria-label="Help topics">
          <h2>Topics</h2>
          {doc.topics.map((t) => (
            <button
              type="button"
              key={t.id}
              className={t.id === topic.id ? "active" : undefined}
              aria-current={t.id === topic.id ? "page" : undefined}
              onClick={() => open(t.id)}
            >
              <TopicIcon topic={t} size={16} /> {t.title}
            </button>
          ))}
        </nav>
        <article className="help-article">
          <h2>{topic.articleTitle}</h2>
          {topic.articleBody.map((p, i) => (
            <p key={i}>{p}</p>
          ))}
          {views.length > 0 && navigate ? (
            <nav className="help-topic-views view-links" aria-label="Views of this topic">
              {views.map((view) => (
                <ViewLink key={view} view={view} navigate={navigate}>
                  Open {view}
                </ViewLink>
              ))}
            </nav>
          ) : null}
          <section className="help-faq" aria-label="FAQ">
            <h3>FAQ</h3>
            {topicQuestions(topic).map((q, i) => (
              <div className="help-faq-item" key={i}>
                <h4>{q.question}</h4>
                <p>{q.answer}</p>
              </div>
            ))}
          </section>
        </article>
      </div>
    </div>
  );
}

export function HelpCenterView({ navigate }: { navigate?: (view: string) => void } = {}) {
  const [doc, setDoc] = useState<HelpDocument | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [openTopic, setOpenTopic] = useState<string | null>(null);
  const [contactOpen, setContactOpen] = useState(false);
  const mounted = useRef(true);

  const load = useCallback(() => {
    setError(null);
    loadHelpDocument().then(
      (loaded) => {
        if (mounted.current) setDoc(loaded);
      },
      (reason: unknown) => {
        if (mounted.current) setError(messageOf(reason, "Help Center could not be loaded."));
      },
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    load();
    return () => {
      mounted.current = false;
    };
  }, [load]);

  const closeContact = useCallback(() => setContactOpen(false), []);

  if (!doc) {
    return (
      <section className="help-center" aria-label="Help Center">
        {error !== null ? (
          <div className="help-state">
            <BookOpen size={32} aria-hidden="true" />
            <h1>Help Center is unavailable</h1>
            <p>{error}</p>
            <Button variant="primary" onClick={load}>
              Try again
            </Button>
          </div>
        ) : (
          <div className="help-state" aria-live="polite">
            <span className="spinner" aria-hidden="true" />
            <p>Loading Help Center…</p>
          </div>
        )}
      </section>
    );
  }

  const topic = openTopic ? doc.topics.find((t) => t.id === openTopic) : undefined;
  const shown = searchTopics(doc.topics, search);
  return (
    <section className="help-center" aria-label="Help Center">
      {topic ? (
        <TopicPage doc={doc} topic={topic} open={setOpenTopic} back={() => setOpenTopic(null)} navigate={navigate} />
      ) : (
        <>
          <header className="help-hero">
            <p className="help-brand">{doc.brand}</p>
            <h1>{doc.title}</h1>
            <p>{doc.subtitle}</p>
            <div className="help-search">
              <Search size={18} aria-hidden="true" />
              <input
                type="search"
                value={search}
                placeholder={doc.searchPlaceholder}
                aria-label={doc.searchPlaceholder}
                onChange={(e) => setSearch(e.target.value)}
              />
              {search ? (
                <button type="button" aria-label="Clear search" onClick={() => setSearch("")}>
                  <X size={16} aria-hidden="true" />
                </button>
              ) : null}
            </div>
          </header>
          {shown.length > 0 ? (
            <div className="help-topics">
              {shown.map((t) => (
                <button type="button" key={t.id} className={`help-card ${accentClass(t)}`} onClick={() => setOpenTopic(t.id)}>
                  <span className="help-topic-icon">
                    <TopicIcon topic={t} />
                  </span>
                  <span className="help-card-title">{t.title}</span>
                  <span className="help-card-text">{t.description}</span>
                  <ArrowRight className="help-card-arrow" size={16} aria-hidden="true" />
                </button>
              ))}
            </div>
          ) : (
            <p className="help-empty">{doc.noResultsText}</p>
          )}
          <div className="help-panels">
            <div className="help-panel help-featured">
              <p className="help-eyebrow">
                <Star size={14} aria-hidden="true" /> {doc.featured.eyebrow}
              </p>
              <h2>{doc.featured.title}</h2>
              <p>{doc.featured.summary}</p>
              <Button variant="primary" onClick={() => setOpenTopic(doc.featured.articleId)}>
                {doc.featured.ctaLabel}
              </Button>
            </div>
            <div className="help-panel help-tips">
              <h2>{doc.quickTips.title}</h2>
              <ul>
                {doc.quickTips.items.map((item, i) => (
                  <li key={i}>
                    <Check size={14} aria-hidden="true" /> {item}
                  </li>
                ))}
              </ul>
              <Button onClick={() => setOpenTopic(doc.featured.articleId)}>{doc.quickTips.ctaLabel}</Button>
            </div>
            <div className="help-panel help-support">
              <Headphones size={24} aria-hidden="true" />
              <h2>{doc.support.title}</h2>
              <p>{doc.support.description}</p>
              <Button variant="primary" icon={<Mail size={16} aria-hidden="true" />} onClick={() => setContactOpen(true)}>
                {doc.support.ctaLabel}
              </Button>
            </div>
          </div>
        </>
      )}
      {contactOpen ? <ContactDialog close={closeContact} /> : null}
    </section>
  );
}
